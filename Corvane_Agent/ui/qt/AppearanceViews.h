#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

// Small views of the Settings page whose drawing follows the light or dark appearance. Main
// thread only.
namespace corvane::ui::qt {

// Qt has no colour-scheme query here: a palette whose window colour is dark counts as dark.
bool isDarkPalette(const QPalette& palette);
// The settings background: (49, 48, 46) dark, (229, 229, 228) light.
QColor settingsBackgroundColor(bool dark);

// The settings background, painted in the application's appearance (not the widget's own).
class SettingScrollViewAppearance : public QWidget {
  public:
    explicit SettingScrollViewAppearance(QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool dark_;
};

// A dashed dark-grey line, 2 points on and 2 off, through the vertical middle of the view.
class CustomLineAppearance : public QWidget {
  public:
    explicit CustomLineAppearance(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text field with a 1-point light-grey border, corners of radius 5 and no focus ring.
class CustomTextBoxAppearance : public QLineEdit {
  public:
    explicit CustomTextBoxAppearance(QWidget* parent = nullptr);
};

}  // namespace corvane::ui::qt
