find_package(ICU REQUIRED COMPONENTS uc i18n)

# Skill names and locations, name folding, path arithmetic and the file
# helpers shared by skill operations. Unicode comes from ICU.
target_sources(zevaved_core PRIVATE
  src/names/fold.cpp
  src/names/mod.cpp
  src/names/name_rules.cpp
  src/names/ops.cpp
  src/names/paths.cpp
  src/names/text.cpp
)
target_link_libraries(zevaved_core PRIVATE ICU::uc ICU::i18n)

if(TARGET zevaved_core_tests)
  target_sources(zevaved_core_tests PRIVATE
    tests/file_helpers_test.cpp
    tests/fold_test.cpp
    tests/names_test.cpp
  )
endif()
