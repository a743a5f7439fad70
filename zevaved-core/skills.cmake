# Skill operations: SKILL.md documents, metadata and provenance, reading and
# saving, installing, renaming, moving, removing and restoring skills.
target_sources(zevaved_core PRIVATE
  src/skills/document.cpp
  src/skills/install_skill.cpp
  src/skills/move.cpp
  src/skills/provenance.cpp
  src/skills/reading.cpp
  src/skills/removal.cpp
  src/skills/removed_skill.cpp
  src/skills/rename.cpp
  src/skills/revisions.cpp
  src/skills/skill_links.cpp
  src/skills/skill_meta.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/document_test.cpp
    tests/skill_meta_store_test.cpp
    tests/reading_test.cpp
    tests/install_skill_test.cpp
    tests/skill_scans_test.cpp
    tests/rename_test.cpp
    tests/move_test.cpp
    tests/removal_test.cpp
    tests/skill_lifecycle_test.cpp
  )
endif()
