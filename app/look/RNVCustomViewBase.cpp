/*
 * Creates the content child at the widget's bounds and refits it on each resize, without a layout.
 */
#include "app/look/RNVCustomViewBase.h"

RNVCustomViewBase::RNVCustomViewBase(QWidget* parent) : QWidget(parent), m_view(new QWidget(this)) {
    m_view->setObjectName(QStringLiteral("view"));
    m_view->setGeometry(rect());
}

void RNVCustomViewBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}
