# Updates from a skill's tracked source (review and apply) with the texts and
# JSON form of their changes, and the library discovery summary.
target_sources(zevaved_core PRIVATE
  src/manage/discovery.cpp
  src/manage/update_apply.cpp
  src/manage/update_change.cpp
  src/manage/update_review.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/update_texts_test.cpp
    tests/discovery_test.cpp
    tests/update_apply_test.cpp
    tests/update_review_test.cpp
  )
endif()
