# Which of the simulator's sources make the board and which only the native host needs, for the
# native build (sim/CMakeLists.txt) and the WebAssembly build (sim/wasm/CMakeLists.txt).
#
# EV40_BOARD_SOURCES: the core, the CPU, the chip's and the board's devices, the host pieces
# that need nothing but the C++ library (loading images and assets, event logs, snapshots,
# recordings, sound files), and the session that runs the board for every front-end (the
# WebAssembly worker's too). Snapshots pack their state through host/zpack.h, whose
# implementation each build adds to the board: EV40_NATIVE_ZPACK (zlib) natively, its own in
# WebAssembly.
# The translator of hot blocks into host code is the host's own: EV40_NATIVE_TRANSLATOR (x86-64
# code) natively, EV40_WASM_TRANSLATOR (WebAssembly modules made at run time) in WebAssembly.
# EV40_NATIVE_HOST_SOURCES: what only a native host has: the terminal, pseudo-terminals, the PNG
# writer (libpng), listening addresses (Boost.Asio), and the floors above host (the control
# protocol, scenarios, web server, debugger, command line).
set(EV40_SIM_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE EV40_BOARD_SOURCES CONFIGURE_DEPENDS
  ${EV40_SIM_DIR}/cpu/*.cpp ${EV40_SIM_DIR}/core/*.cpp ${EV40_SIM_DIR}/soc/*.cpp
  ${EV40_SIM_DIR}/board/*.cpp ${EV40_SIM_DIR}/host/*.cpp ${EV40_SIM_DIR}/session/*.cpp)
set(EV40_NATIVE_ONLY_HOST
  ${EV40_SIM_DIR}/host/address.cpp ${EV40_SIM_DIR}/host/png.cpp ${EV40_SIM_DIR}/host/terminal.cpp
  ${EV40_SIM_DIR}/host/terminal_input.cpp ${EV40_SIM_DIR}/host/uart_pty.cpp)
set(EV40_NATIVE_ZPACK ${EV40_SIM_DIR}/host/zpack_zlib.cpp)
set(EV40_NATIVE_TRANSLATOR ${EV40_SIM_DIR}/cpu/translator.cpp)
set(EV40_WASM_TRANSLATOR ${EV40_SIM_DIR}/cpu/wasm/translator.cpp)
list(REMOVE_ITEM EV40_BOARD_SOURCES ${EV40_NATIVE_ONLY_HOST} ${EV40_NATIVE_ZPACK} ${EV40_NATIVE_TRANSLATOR}
     ${EV40_WASM_TRANSLATOR})
file(GLOB_RECURSE EV40_NATIVE_HOST_SOURCES CONFIGURE_DEPENDS
  ${EV40_SIM_DIR}/scenario/*.cpp ${EV40_SIM_DIR}/control/*.cpp ${EV40_SIM_DIR}/cli/*.cpp ${EV40_SIM_DIR}/web/*.cpp ${EV40_SIM_DIR}/debug/*.cpp)
list(FILTER EV40_NATIVE_HOST_SOURCES EXCLUDE REGEX "/cli/main\\.cpp$")
list(APPEND EV40_NATIVE_HOST_SOURCES ${EV40_NATIVE_ONLY_HOST})
# The core's handlers store the four condition flags side by side; GCC's straight-line
# vectoriser would pack them into one vector store, which costs more than the four stores.
set(EV40_CORE_HANDLER_SOURCES ${EV40_SIM_DIR}/cpu/arm_ops.cpp ${EV40_SIM_DIR}/cpu/thumb_ops.cpp
  ${EV40_SIM_DIR}/cpu/arm7tdmi.cpp)
