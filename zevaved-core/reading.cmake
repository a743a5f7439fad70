# Reading a skill for editing and saving its SKILL.md and supporting files
# over the revision they were read at, keeping the replaced texts.
target_sources(zevaved_core PRIVATE
  src/manage/reading.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/reading_test.cpp
  )
endif()
