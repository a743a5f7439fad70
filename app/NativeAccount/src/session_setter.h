#pragma once
// The setter of one observable field of the session: the value, then the
// field's own signal, then changed(), on every assignment.

#define RUROZ_SESSION_SETTER(Setter, field, Type) \
  void PersonalSyncSession::Setter(Type value) {  \
    field##_ = std::move(value);                  \
    emit field##Changed();                        \
    emit changed();                               \
  }
