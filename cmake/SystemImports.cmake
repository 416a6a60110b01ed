# include()d by the checks of the Windows files: check_system_imports(<objdump -p output> <file>)
# fails unless every DLL the file imports is one of the system's, so the file runs wherever
# it is copied, with no DLL of ours or of the compiler beside it.
function(check_system_imports private file)
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${private}")
  foreach(dll IN LISTS dlls)
    string(REPLACE "DLL Name: " "" dll "${dll}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES
        "^(kernel32|msvcrt|user32|gdi32|comctl32|advapi32|shell32|ole32|version|bcrypt)\\.dll$")
      message(FATAL_ERROR "${file}: needs ${dll}, which is not a system DLL")
    endif()
  endforeach()
endfunction()
