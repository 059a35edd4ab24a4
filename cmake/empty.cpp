// Placeholder translation unit for a library layer with no sources yet.
