# The groups gate shared by every group operation, and the links of placed
# group collections into the agents' folders: the choice of agents, link
# ownership, the connect journal, collection agents and the retirement of
# links whose placement is gone.
target_sources(zevaved_core PRIVATE
  src/sync/group_gate.cpp
  src/manage/group_links/collection_agents.cpp
  src/manage/group_links/rules.cpp
  src/manage/group_links/connect.cpp
  src/manage/group_links/placements.cpp
)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/group_links_test.cpp
  )
endif()
