#pragma once
// Walking the selection of a multi-select list.

class QListWidget;

// Moves Index to the next selected item after it. Index is raised by one first; when that is
// negative or past the last item the answer is false and Index keeps the raised value; otherwise
// the first selected item from there on, or false when there is none.
bool NextSelected(const QListWidget& ListBox, int& Index);
