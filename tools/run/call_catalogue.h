// tarv-run --call: one table of library functions that can be run as guest code beside the
// same library called natively, with the arguments each gets and the outputs compared.
#pragma once

namespace tarv {

// tarv-run --call LIB FUNCTION [BYTES]: runs every case of the catalogue's FUNCTION (BYTES of
// seeded data, 1 MiB by default, plus short and unaligned cases) through whichever tier the
// environment selects and natively, and prints one JSON line. Status 0 when every output agrees.
int command_catalogue_call(const char *lib, const char *function, const char *bytes);

// tarv-run --call --list: the catalogue as "FUNCTION<tab>LIBRARY<tab>EXPORTS" lines.
int command_catalogue_list();

}  // namespace tarv
