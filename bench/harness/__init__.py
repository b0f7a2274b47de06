# The pieces of the side-by-side comparison run by bench/compare.
