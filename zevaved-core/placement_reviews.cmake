# Placement and collection reviews, and personal copies of placed skills.
target_sources(zevaved_core PRIVATE
  src/sync/placement_reviews.cpp
  src/sync/personal_copies.cpp
)
