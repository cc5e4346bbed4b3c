# brv_c_string(OUT VALUE) sets OUT to VALUE as a C string literal, quotes included, for generated
# headers and compile definitions (UTF-8 text; backslashes and quotes escaped).
function(brv_c_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
