# File journals: the journal record and its document, the journaled steps,
# undo and rollback, journal recovery, and the step writers of skill
# operations.
target_sources(zevaved_core PRIVATE
  src/manage/journal.cpp
  src/manage/journal_fs.cpp
  src/manage/journal_record.cpp
  src/manage/journal_recovery.cpp
  src/manage/journal_steps.cpp
  src/manage/journal_undo.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/journal_record_test.cpp
    tests/journal_test.cpp
    tests/journal_crash_test.cpp
    tests/journal_steps_test.cpp
  )
endif()
