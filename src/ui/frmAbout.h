#pragma once

#include <QDialog>

#include <array>

class QLabel;

// The About box: the product logo, name, version and legal notice, and two links, the product web
// page and the support address. The links turn dark red under the mouse with a hand pointer; a
// click on any label closes the box, and a click on a link then opens it with the desktop's
// default handler (a new e-mail for the support address).
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    // Link blue and the dark red of a link under the mouse.
    static QColor linkColour();
    static QColor hoverColour();

    explicit frmAbout(QWidget* parent = nullptr);

    QLabel* label(int index) const { return lblMessage.at(static_cast<size_t>(index)); }

    void FillAboutBox();
    void LinkClick(int index);
    void LinkHover(int index);
    void LinkReset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setLinkLook(int index, bool highlighted);

    QLabel* Picture1 = nullptr;
    std::array<QLabel*, 5> lblMessage {};
};
