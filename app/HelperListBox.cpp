/*
 * Scans the list forward from just past Index for the next selected item, and writes its position
 * back into Index.
 */
#include "app/HelperListBox.h"

#include <QListWidget>

bool NextSelected(const QListWidget& ListBox, int& Index) {
    ++Index;
    const int count = ListBox.count();
    // Worked example: an Index of -2 becomes -1, and the call returns false.
    if (Index < 0 || Index >= count) return false;
    for (int i = Index; i < count; ++i) {
        if (ListBox.item(i)->isSelected()) {
            Index = i;
            return true;
        }
    }
    return false;
}
