#pragma once

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui {

// The notice that the sign-up key has been mailed ("InfoDlg.htm"), shown modally over the
// wizard. The page picks its text by the "is_dti" flag; "ButtonOK" and "ButtonCancel" both
// close it, and the wizard goes on either way.
class CInfoDlg {
public:
    enum class Result { Ok, Cancel };
    static Result show(GtkWidget* owner, int isDti);
};

}  // namespace velmora::ui
