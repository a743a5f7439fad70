# Placements of collection releases: destinations, update plans and applying.
target_sources(zevaved_core PRIVATE
  src/sync/placements.cpp
  src/sync/placement_apply.cpp
)
