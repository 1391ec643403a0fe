#pragma once
// The file and folder helpers, each kind in a header of its own.
#include "util/file_copy.h"
#include "util/file_existence.h"
#include "util/file_names.h"
#include "util/file_randomness.h"
#include "util/file_removal.h"
#include "util/new_names.h"
#include "util/working_folder.h"
