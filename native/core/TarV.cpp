// The parameter constants that select the behaviours of the operations.
#include "host/module.hpp"

using tarv::host::Const;

// Values are unique within a prefix group but not across groups: COPY_INTER, FIT_PASTE and
// LIGHT_LINEAR are all 1. backdrop_graft compares its arguments by equality, so a constant from
// another group is taken for the one with the same value. FIT_PASTE given as a cover position acts
// as COPY_INTER, while FIT_RANDOM, which is 5, matches no cover position and raises.
TARV_MODULE(TarV, "tarv.core.TarV", nullptr, {},
            {
                Const{"WATERMARK_UPLEFT", 1, 4},
                Const{"WATERMARK_UP", 2, 5},
                Const{"WATERMARK_UPRIGHT", 3, 6},
                Const{"WATERMARK_CENTER", 4, 7},
                Const{"WATERMARK_DOWNLEFT", 5, 8},
                Const{"WATERMARK_DOWN", 6, 9},
                Const{"WATERMARK_DOWNRIGHT", 7, 10},
                Const{"WATERMARK_RANDOM_ANCHOR", 8, 11},
                Const{"WATERMARK_RANDOM_ALL", 9, 12},

                Const{"DELETED_FILL_MEAN", "mean", 15},
                Const{"DELETED_FILL_RANDOM", "random", 16},

                Const{"OCCLUSION_INTER", 1, 19},
                Const{"OCCLUSION_EDGDE", 2, 20},
                Const{"OCCLUSION_RANDOM", 3, 21},

                Const{"COPY_INTER", 1, 24},
                Const{"COPY_MASK_EDGE", 2, 25},
                Const{"COPY_IMAGE_EDGE", 3, 26},
                Const{"COPY_RANDOM", 4, 27},

                Const{"FIT_PASTE", 1, 30},
                Const{"FIT_NORMAL", 2, 31},
                Const{"FIT_MIX", 3, 32},
                Const{"FIT_MONO", 4, 33},
                Const{"FIT_RANDOM", 5, 34},

                Const{"LIGHT_LINEAR", 1, 37},
                Const{"LIGHT_LOG", 2, 38},
            })
