# The group part of a sync pass.
target_sources(zevaved_core PRIVATE
  src/sync/group_cycle.cpp
)
