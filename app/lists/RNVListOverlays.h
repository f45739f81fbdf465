#pragma once

#include "app/look/RNVFlatButton.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

class RNVSpinner;

// The spinner the panel puts over the list while a load runs; it fades in when made.
class RNVLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit RNVLoadingView(QWidget* parent = nullptr);
    void startLoading();
    RNVSpinner* progressIndicator() const { return m_progressIndicator; }

private:
    RNVSpinner* m_progressIndicator;
};

class RNVErrorViewProtocol {
public:
    virtual ~RNVErrorViewProtocol() = default;
    virtual void retryPressed() = 0;
};

// The message over the list when a load failed or found nothing, with its retry button.
class RNVErrorView : public QWidget {
    Q_OBJECT
public:
    explicit RNVErrorView(QWidget* parent = nullptr);

    std::shared_ptr<RNVErrorViewProtocol> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVErrorViewProtocol> d) { m_delegate = std::move(d); }

    void setEmptyMessageForType(const QString& type, const QString& country);
    void setErrorMessageForType(const QString& type);
    void showRetryButton();
    void hideRetryButton();

    QLabel* textErrorLabel() const { return m_textErrorLabel; }
    QPushButton* retryButton() const { return m_retryButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::weak_ptr<RNVErrorViewProtocol> m_delegate;
    QLabel* m_textErrorLabel;
    RNVFlatButton* m_retryButton;
};

// The message shown instead of an empty favourites list.
class RNVFavoritesEmptyView : public QWidget {
    Q_OBJECT
public:
    explicit RNVFavoritesEmptyView(QWidget* parent = nullptr);
    void updateToEmptyFavoriteMessage();
    void updateToEmptyRecentsAndFavoritesMessage();

    QLabel* emptyText() const { return m_emptyText; }
    QLabel* emptyTitle() const { return m_emptyTitle; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_emptyText;
    QLabel* m_emptyTitle;
};
