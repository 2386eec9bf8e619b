// Resources only: the dialog templates of the window-layer tests.
