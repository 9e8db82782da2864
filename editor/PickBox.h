#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box whose pick from the list always acts. JUCE's own box sends no change when the item
// picked is the one already selected; for the program, rhythm and listening lists, which the poll
// keeps selected, re-choosing the item shown must still reload the program, reset the rhythm or
// leave the reference. The popup is JUCE's own (ticked and highlighted selection, the box's look,
// the box as target, the box's width); only its result is handled here.
class PickBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;

    void showPopup() override;

    // What a pick from the list does: select `itemId` and run `onChange`, also when it was
    // already selected. An id of 0 (menu dismissed) or one the box does not hold does nothing.
    void pick(int itemId);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PickBox)
};
