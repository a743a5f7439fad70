# Removing skills into the removed-skills area, listing removals and
# restoring them; renaming skills.
target_sources(zevaved_core PRIVATE
  src/manage/removal.cpp
  src/manage/rename.cpp
  src/manage/skill_links.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/removal_test.cpp
    tests/rename_test.cpp
    tests/skill_lifecycle_test.cpp
  )
endif()
