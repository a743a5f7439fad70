# SKILL.md documents, skill metadata and provenance, the journaled steps of
# skill operations, and the library listing.
target_sources(zevaved_core PRIVATE
  src/manage/document.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/document_test.cpp
  )
endif()
