# SKILL.md documents, skill metadata and provenance, the journaled steps of
# skill operations, and the library listing.
target_sources(zevaved_core PRIVATE
  src/manage/document.cpp
  src/manage/library.cpp
  src/manage/provenance.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/document_test.cpp
    tests/library_listing_test.cpp
    tests/skill_meta_store_test.cpp
  )
endif()
