"""Operations on data records and images, and the parameter constants (``TarV``)."""
