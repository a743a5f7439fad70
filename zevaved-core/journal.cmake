# File journals: the journal record and its document, the journaled steps,
# undo and rollback, journal recovery, and the step writers of skill operations.
target_sources(zevaved_core PRIVATE
  src/journal/journal.cpp
  src/journal/journal_fs.cpp
  src/journal/journal_record.cpp
  src/journal/journal_recovery.cpp
  src/journal/journal_steps.cpp
  src/journal/journal_undo.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/journal_record_test.cpp
    tests/journal_test.cpp
    tests/journal_changed_test.cpp
    tests/journal_crash_test.cpp
    tests/journal_steps_test.cpp
    tests/journal_way_on_test.cpp
  )
endif()
