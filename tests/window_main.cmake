# The window's main() as a shell runs it. Help and version must answer without a display (a machine
# that has none, a package check): no display is left to connect to. An unknown option is refused
# with status 2 and the reason, before any window shows (Qt may say things of its own before it).
set(no_display ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM)

function(expect name status_expected out_expected err_expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL status_expected OR NOT out MATCHES "${out_expected}" OR NOT err MATCHES "${err_expected}")
    message(SEND_ERROR "${name}: status ${status}, stdout '${out}', stderr '${err}'")
  endif()
endfunction()

expect(help 0 "^Usage: VRZBundleExplorer \\[--tools\\] \\[BUNDLE\\]\n.*\n  --tools  " "^$" ${no_display} ${PROGRAM} --help)
expect(version 0 "^VRZBundleExplorer ${VERSION}\n$" "^$" ${no_display} ${PROGRAM} --tools --version)
expect("unknown option" 2 "^$"
       "(^|\n)VRZBundleExplorer: unknown option '--tols'\nTry 'VRZBundleExplorer --help'\\.\n$"
       ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --tols)
