/* A CPU variant of the recognition library that this compiler cannot build:
   built empty, never installed. */
typedef int left_out_variant;
