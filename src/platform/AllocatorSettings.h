// Settings of the C allocator for a long-running process that makes and drops audio streams.
#pragma once

// Serves every block of 128 KiB or more from its own mapping and returns it to the system when it is freed.
// glibc's default raises that threshold to the size of the largest block freed so far; after the first
// stream was torn down, the stream buffers that libpipewire zero-allocates come from the heap instead, and
// zeroing them there makes every page resident (about 5 MiB per tapped app, kept after the app is gone).
// Call once, first thing in main().
void useFixedMmapThreshold();

// Gives the free memory at the top of every allocator arena back to the system (malloc_trim). Taps are made
// and dropped on PipeWire's threads, whose arenas otherwise keep what the dropped streams used.
void returnFreedMemory();
