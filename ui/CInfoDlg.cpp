/*
 * Shows the mailed-key notice page over its owner until the window closes: once loaded, the page
 * gets "is_dti" as text, and only a "ButtonOK" click returns Ok, any other close Cancel.
 */
#include "ui/CInfoDlg.h"

#include "ui/HtmlWindow.h"
#include "ui/UiTexts.h"

namespace velmora::ui {

CInfoDlg::Result CInfoDlg::show(GtkWidget* owner, int isDti)
{
    HtmlWindow window({text::kInfoTitle, 426, 475, false, false}, owner);
    Result result = Result::Cancel;
    window.page().onLoaded([&] { window.page().setValue("is_dti", std::to_string(isDti)); });
    window.page().onClick({"ButtonOK", "ButtonCancel"}, [&](const std::string& id) {
        result = id == "ButtonOK" ? Result::Ok : Result::Cancel;
        window.closeWindow();
    });
    window.run(pageUri("InfoDlg.htm"));
    return result;
}

}  // namespace velmora::ui
