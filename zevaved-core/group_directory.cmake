# The group directory, group detail, subscribing and unsubscribing.
target_sources(zevaved_core PRIVATE
  src/sync/group_directory.cpp
  src/sync/group_subscribe.cpp
)
