"""Mutants made from the product's syntax tree, for scripts/mutate.py --generate."""
