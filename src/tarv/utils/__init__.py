"""Helpers that the operations import: polygon rasterising, picture fitting, ..."""
