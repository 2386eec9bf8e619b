// Resources only: a language module whose fatal-error notices template lacks its list.
