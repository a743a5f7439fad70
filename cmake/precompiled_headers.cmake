# Precompiled headers. Most of the time of a compile in this tree is the
# parsing of the same headers again and again: the standard library, Qt and
# GoogleTest make up nine tenths of what each file reads. Each target here
# reads them from a header compiled once, shared by every target whose
# flags are the same: a small target of its own compiles it (one per set of
# flags) and the others reuse it.
#
# What makes a set of flags: a target that uses Qt is compiled
# position-independent, and GoogleTest's targets add GTEST_HAS_PTHREAD, and a target's own options
# (-pthread defines _REENTRANT) count too. GCC checks a shared header
# against each file's flags and, where they differ, warns (-Winvalid-pch)
# and reads the headers themselves: a mismatch costs time, never a wrong
# build.
#
# QtTest's headers stay out: they read the test target's own folder
# (QT_TESTCASE_BUILDDIR) and the Qt modules beside them, which would make a
# set of every test target.
#
# Only headers from outside the tree are listed, named as <...>: the shared
# header's text is then the same in every checkout, so a clone elsewhere
# still hits the compiler cache (see the launcher in the top-level
# CMakeLists.txt).
option(ZEVAVED_PRECOMPILED_HEADERS "Compile the common headers once and share them between targets" ON)

set(ZEVAVED_PCH_STD
  <algorithm> <array> <atomic> <charconv> <chrono> <cerrno> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem> <fstream>
  <functional> <iomanip> <limits> <map> <memory> <mutex> <optional> <set>
  <span> <sstream> <string> <string_view> <system_error> <thread> <tuple>
  <unordered_map> <unordered_set> <utility> <variant> <vector>
  <condition_variable>)
set(ZEVAVED_PCH_GTEST <gtest/gtest.h>)
set(ZEVAVED_PCH_QT_CORE
  <QObject> <QString> <QStringList> <QList> <QHash> <QMap> <QSet> <QVariant>
  <QUrl> <QDateTime> <QDir> <QFileInfo> <QLocale> <QPointer> <QTimer>
  <QCoreApplication> <QTemporaryDir> <QJsonObject> <QJsonArray>
  <QJsonDocument> <QDebug>)
set(ZEVAVED_PCH_QT_WIDGETS
  <QWidget> <QApplication> <QLabel> <QPushButton> <QToolButton>
  <QAbstractButton> <QCheckBox> <QLineEdit> <QPlainTextEdit> <QComboBox>
  <QVBoxLayout> <QHBoxLayout> <QFormLayout> <QDialog> <QFrame> <QGroupBox>
  <QScrollArea> <QScrollBar> <QStackedWidget> <QMenu> <QAction> <QListView>
  <QListWidget> <QPainter> <QKeyEvent> <QShowEvent> <QAccessible>)

# The targets `target` compiles against: those it links, and theirs where
# they pass their use on (a static library's private links do not).
function(_zevaved_pch_closure target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "\\$<" OR NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Gives `target` the shared precompiled header that fits its flags.
function(zevaved_precompile target)
  if(NOT ZEVAVED_PRECOMPILED_HEADERS)
    return()
  endif()
  _zevaved_pch_closure(${target} used)
  set(libs "")
  set(headers ${ZEVAVED_PCH_STD})
  set(kind std)
  if(GTest::gtest IN_LIST used OR GTest::GTest IN_LIST used)
    list(APPEND libs GTest::gtest)
    list(APPEND headers ${ZEVAVED_PCH_GTEST})
    set(kind gtest)
  endif()
  if(Qt6::Widgets IN_LIST used)
    list(APPEND libs Qt6::Widgets)
    list(APPEND headers ${ZEVAVED_PCH_QT_CORE} ${ZEVAVED_PCH_QT_WIDGETS})
    set(kind qt_widgets)
  elseif(Qt6::Core IN_LIST used)
    list(APPEND libs Qt6::Core)
    list(APPEND headers ${ZEVAVED_PCH_QT_CORE})
    set(kind qt_core)
  endif()
  # Options of the target's own (such as -pthread, which defines _REENTRANT)
  # make a set of their own.
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_property(common DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  if(options AND common)
    list(REMOVE_ITEM options ${common})
  endif()
  if(options)
    string(MD5 digest "${options}")
    string(SUBSTRING ${digest} 0 8 digest)
    string(APPEND kind _${digest})
  else()
    set(options "")
  endif()
  set(host zevaved_pch_${kind})
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
    target_link_libraries(${host} PRIVATE ${libs})
    target_compile_options(${host} PRIVATE ${options})
    target_precompile_headers(${host} PRIVATE ${headers})
    set_target_properties(${host} PROPERTIES EXCLUDE_FROM_ALL ON)
    # The checksum the compiler cache reads in place of the header: written
    # after the header, and before any file that uses it is compiled.
    set(gch ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${host}.dir/cmake_pch.hxx.gch)
    add_custom_command(OUTPUT ${gch}.sum
      COMMAND ${CMAKE_COMMAND} -DGCH=${gch} -P ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
      DEPENDS ${gch} ${PROJECT_SOURCE_DIR}/cmake/pch_checksum.cmake
      VERBATIM)
    add_custom_target(${host}_sum DEPENDS ${gch}.sum)
    add_dependencies(${host}_sum ${host})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  add_dependencies(${target} ${host}_sum)
endfunction()

# Every target under `dir` that compiles C++.
function(_zevaved_pch_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _zevaved_pch_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once, after every target is defined.
function(zevaved_precompile_all)
  if(NOT ZEVAVED_PRECOMPILED_HEADERS)
    return()
  endif()
  # Qt's and GoogleTest's targets, seen from here as from the modules.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Widgets)
  if(ZEVAVED_BUILD_TESTS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  endif()
  _zevaved_pch_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
        OR target MATCHES "^zevaved_pch_")
      continue()
    endif()
    # A shared header costs a compile of its own and a large file to read:
    # a target of one or two files reads its headers faster itself.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count LESS 3)
      continue()
    endif()
    zevaved_precompile(${target})
  endforeach()
endfunction()
