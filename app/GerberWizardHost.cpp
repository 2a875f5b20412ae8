/*
 * Adapts the wizard form to IGerberWizard. Each method forwards to the form or to the
 * PrepareHostedWizard and StoreWizardSettings helpers, and the default factory wraps a new form in
 * this adapter.
 */
#include "app/GerberWizardHost.h"

#include "pcbwizard/gui/GerberWizForm.h"
#include "pcbwizard/gui/GerberWizHost.h"

namespace {

class TGerberWizardWindow : public IGerberWizard {
public:
    // The form gets Owner as its parent, but the destructor deletes it.
    explicit TGerberWizardWindow(QWidget* Owner) : form_(new TGWizForm(Owner)) {}
    // Freed by its host when done, not left to the owner's end.
    ~TGerberWizardWindow() override { delete form_; }
    // A copy would delete the same form a second time.
    TGerberWizardWindow(const TGerberWizardWindow&) = delete;
    TGerberWizardWindow& operator=(const TGerberWizardWindow&) = delete;

    void PrepareHosted(const std::string& GerberFile, const TParams& Params) override {
        PrepareHostedWizard(*form_, GerberFile, Params);
    }
    // Any result other than Accepted counts as false.
    bool Execute() override { return form_->exec() == QDialog::Accepted; }
    std::vector<std::string> CNCStrings() const override { return form_->CNCStrings; }
    void StoreSettings(TParams& Params) const override { StoreWizardSettings(*form_, Params); }

private:
    TGWizForm* form_;
};

} // namespace

TGerberWizardFactory DefaultGerberWizardFactory() {
    return [](QWidget* Owner) -> std::unique_ptr<IGerberWizard> { return std::make_unique<TGerberWizardWindow>(Owner); };
}
