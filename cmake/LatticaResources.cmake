# lattica_add_resources(target TYPE <type> NAME <name> FILE <path> [TYPE ... NAME ... FILE ...])
# Placeholder: the real embedding is added together with the resource look-up.
function(lattica_add_resources target)
endfunction()
