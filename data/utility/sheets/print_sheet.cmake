# Prints one adjustment sheet page through this system's own print road and keeps the spooled printer
# data: a scratch machine with the driver package set up, a queue on a FILE: port, and vkctl print at
# the sheet's quality.
# cmake -DVKCTL=... -DPICTURE=page.png -DMEDIA="Matte Label" -DQUALITY=360x360 -DWORK=dir -DOUTPUT=SHEET.prn
#       -P print_sheet.cmake
foreach(var VKCTL PICTURE MEDIA QUALITY WORK OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "print_sheet: ${var} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
foreach(folder c/Windows/System32/spool/drivers/x64/3 c/Windows/System32/spool/drivers/W32X86/3
        c/Windows/System32/spool/drivers/color c/Windows/System32/spool/PRINTERS c/Windows/SysWOW64
        c/Windows/Fonts c/Windows/Temp "c/Program Files/Common Files" "c/Program Files (x86)/Common Files"
        c/ProgramData c/Users/Public/Documents run dev log)
  file(MAKE_DIRECTORY "${WORK}/${folder}")
endforeach()
set(ENV{VKR_MACHINE} ${WORK})
set(spooled ${WORK}/sheet.prn)

function(vkctl)
  execute_process(COMMAND ${VKCTL} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 300)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "print_sheet: vkctl ${ARGV0} failed (${status}): ${err}${out}")
  endif()
endfunction()

vkctl(setup --printer Sheet --port FILE:${spooled})
vkctl(print ${PICTURE} --printer Sheet --media ${MEDIA} --quality ${QUALITY} --fit actual)
if(NOT EXISTS ${spooled})
  message(FATAL_ERROR "print_sheet: the job of ${PICTURE} left no printer data in ${spooled}")
endif()
file(SIZE ${spooled} size)
if(size EQUAL 0)
  message(FATAL_ERROR "print_sheet: the job of ${PICTURE} wrote no printer data")
endif()
file(COPY_FILE ${spooled} ${OUTPUT})
file(REMOVE_RECURSE ${WORK})
