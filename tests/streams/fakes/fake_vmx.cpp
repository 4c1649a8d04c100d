// The codec library the OMT runtime needs beside it; the test runtime needs nothing of it.
