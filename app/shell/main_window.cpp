// The window shell: GTK 3 + WebKitGTK 4.1.
