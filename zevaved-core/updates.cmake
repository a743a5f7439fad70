# Updates from a skill's tracked source (review and apply) with the texts and
# JSON form of their changes.
target_sources(zevaved_core PRIVATE
  src/updates/update_apply.cpp
  src/updates/update_change.cpp
  src/updates/update_review.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/update_texts_test.cpp
    tests/update_apply_test.cpp
    tests/update_review_test.cpp
  )
endif()
