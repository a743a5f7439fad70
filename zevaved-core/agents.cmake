# Agents and Codex: Codex plugin switches and skill entries changed through
# journals, a skill's agents chosen per scope, and installing new skills.
target_sources(zevaved_core PRIVATE
  src/manage/availability.cpp
  src/manage/codex_changes.cpp
  src/manage/install_skill.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/availability_test.cpp
    tests/codex_changes_test.cpp
    tests/install_skill_test.cpp
  )
endif()
