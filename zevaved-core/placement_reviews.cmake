# Placement and collection reviews, and personal copies of placed skills.
target_sources(zevaved_core PRIVATE
  src/sync/placement_reviews.cpp
  src/sync/personal_copies.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/personal_copy_test.cpp
  )
endif()
