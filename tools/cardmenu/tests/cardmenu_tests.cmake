# Tests of the launcher: the window, its entries and drops, the reader choice and
# the terms consent on the offscreen platform with a recording starter; the
# update check against a local release server; the token fields on SoftHSM2.
set(CARDMENU_TESTS ${CMAKE_CURRENT_LIST_DIR})
tools_test(cardmenu_test SOURCES ${CARDMENU_TESTS}/launcher_test.cpp ${CARDMENU_TESTS}/dialogs_test.cpp
  ${TOOLS_TESTS}/ToolsTestMain.cpp)
target_link_libraries(cardmenu_test PRIVATE cardmenu_core)
target_include_directories(cardmenu_test PRIVATE ${CARDMENU_TESTS})
target_compile_definitions(cardmenu_test PRIVATE
  CARDMENU_SHIPPED_TERMS="${CMAKE_SOURCE_DIR}/packaging/Contratto_Licenza_software.html")
# The licence box, the launcher and Qt's dialogs on Xvfb with a window manager and
# the desktop's fonts: texts whole, Qt's texts in Italian, screenshots kept.
tools_test(cardmenu_desktop_test SOURCES ${CARDMENU_TESTS}/desktop_test.cpp LABELS peer)
target_link_libraries(cardmenu_desktop_test PRIVATE cardmenu_core)
target_include_directories(cardmenu_desktop_test PRIVATE ${CARDMENU_TESTS})
target_compile_definitions(cardmenu_desktop_test PRIVATE
  CARDMENU_SHIPPED_TERMS="${CMAKE_SOURCE_DIR}/packaging/Contratto_Licenza_software.html"
  CARDMENU_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
tools_test(cardmenu_peer_test SOURCES ${CARDMENU_TESTS}/update_check_test.cpp ${CARDMENU_TESTS}/token_info_test.cpp
  ${TOOLS_TESTS}/ToolsTestMain.cpp LABELS peer)
target_link_libraries(cardmenu_peer_test PRIVATE cardmenu_core)
target_include_directories(cardmenu_peer_test PRIVATE ${CARDMENU_TESTS})
target_compile_definitions(cardmenu_peer_test PRIVATE
  CARDMENU_RELEASE_SERVER="${CARDMENU_TESTS}/release_server.py")
tools_test(cardmenu_pcsc_test SOURCES ${CARDMENU_TESTS}/reader_pcsc_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RESOURCE_LOCK pcscd EMULATOR bash ${CMAKE_SOURCE_DIR}/tests/peers/pcsc-session.sh)
target_link_libraries(cardmenu_pcsc_test PRIVATE cardmenu_core)
target_include_directories(cardmenu_pcsc_test PRIVATE ${CARDMENU_TESTS})
