"""The core's messages as the tests expect them, each written once for every test module.

Written out here, not taken from the core, so a changed text fails the tests. `{path}` stands
for the path or name the message names (a path with a NUL up to the NUL), `{encoding}` for the
encoding a byte-order mark names and `{size}` for the size given.
"""

CANNOT_OPEN = "Cannot open file: '{path}'\nCheck: file exists, readable permissions, valid path"
NOT_REGULAR = "[ostra] Not a regular file: {path}"
PATH_HAS_NUL = "[ostra] Path contains a NUL character: {path}"
NO_HEADER = "[ostra] Failed to read header from: {path}"
BINARY = "File appears to be binary (contains NULL bytes), not CSV: {path}"
WIDE = "[ostra] File is {encoding} text (it starts with that byte-order mark); the CSV reader reads UTF-8: {path}"
SAMPLE_SIZE_BELOW_ONE = "[ostra] sample_size must be at least 1 when is_sampled is true, got {size}"
