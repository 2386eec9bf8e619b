#include "command.h"

namespace vkr::vkctl {

int SavedOptionsCommand(const Args& args);

const Command optionsCommand{
    "options",
    "options PRINTER [KEY=VALUE...] [--reset]",
    "show or save the options a print on PRINTER starts from (paper, media, quality, orientation, copies,\n"
    "collate), kept as the user's own settings of the printer; --reset forgets them",
    {},
    {"reset"},
    SavedOptionsCommand};

} // namespace vkr::vkctl
