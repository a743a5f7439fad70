# Setup health and repair: folder-name and agent-folder checks, the health
# report with its repair actions, setup plans and their journaled apply, and
# moving a skill's folder inside a journal.
target_sources(zevaved_core PRIVATE
  src/setup/folder_checks.cpp
  src/setup/relocate.cpp
  src/setup/setup_actions.cpp
  src/setup/setup_health.cpp
  src/setup/setup_plan.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/folder_checks_test.cpp
    tests/relocate_test.cpp
    tests/setup_health_test.cpp
    tests/setup_plan_test.cpp
  )
endif()
