#pragma once

#include <QWidget>

namespace kel::shaders {

// A black frame that takes whatever room its layout gives it and keeps its
// one child centred at the largest rectangle of the given width / height
// ratio (the shader preview at the canvas's shape). GUI thread only.
class AspectRatioBox final : public QWidget {
public:
    explicit AspectRatioBox(QWidget* parent = nullptr);

    // Takes ownership; replaces no earlier child (there is one).
    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }

    // A ratio that is not finite or not above 0 counts as 1.
    void setAspectRatio(double ratio);
    double aspectRatio() const { return m_ratio; }

    // The largest rectangle of `ratio` centred in `area`.
    static QRect fittedRect(const QRect& area, double ratio);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChild();

    QWidget* m_child = nullptr;
    double m_ratio = 1.0;
};

}  // namespace kel::shaders
