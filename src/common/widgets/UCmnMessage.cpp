#include "UCmnMessage.h"

#include <QPushButton>

#include <stdexcept>
#include <utility>

namespace {

struct TCatalogueEntry
{
    const char *code;
    const char *text;
};

// code=text lines; the first match, ignoring letter case, wins.
constexpr TCatalogueEntry MessageCatalogue[] = {
    {"E0001", "%sは必ず入力してください。"},
    {"E0002", "データの収録に失敗しました。"},
    {"E0003", "%sの開始・終了日付が逆転しています。\n正しい日付で入力してください。"},
    {"E0004",
     "受信できなかった処方箋メールまたは印刷できなかったページがあります。\n"
     "一覧の下の受信状況で理由を確認してください。"},
    {"E0005",
     "メールサーバへのサインインが無効になりました。\n"
     "設定画面の「サインイン」ボタンでサインインし直してください。"},
    {"E0006",
     "%sはhttps://で始まるURLにしてください。\n"
     "暗号化されない接続では、サインインの情報やトークンがそのままネットワークを流れます。"},
    {"E0007",
     "OAuth2でサインインする場合は、プロトコルにPOP3SかPOP3 (STARTTLS)を選んでください。\n"
     "暗号化されないPOP3では、トークンがそのままネットワークを流れます。"},
    {"E0008",
     "キーリングのロックが解除されなかったため、受信しませんでした。\n"
     "次の受信でロックの解除を求められたら、解除してください。"},
    {"E0009", "保存された%sを読めないため、受信しませんでした。\n設定画面で入力し直してください。"},
    {"E0010",
     "共有データベースに接続できないため、受信しませんでした。\n"
     "接続が戻ると自動でつなぎ直します。"},
    {"W0001",
     "他の端末が処方箋を受信中のため、受信しませんでした。\n"
     "しばらくしてから受信してください。"},
    {"W0002",
     "この処方箋の状態は、他の端末で先に変更されていました。\n"
     "一覧に今の状態を表示しましたので、確認してから操作してください。"},
    {"Q0001", "終了してもよろしいですか？"},
    {"Q0002", "削除してもよろしいですか？"},
    {"Q0003",
     "システムの動作に必要な項目なので、必ず設定してください。\n設定しない場合は終了します。\n"
     "よろしいですか？"},
};

TMessageBoxHook &messageBoxHook()
{
    static TMessageBoxHook hook;
    return hook;
}

// Fills "%s" placeholders in order. Too few arguments is a caller's error: no box is shown.
QString formatMessage(const QString &pattern, const QStringList &args)
{
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size()
            && pattern[i + 1] == QLatin1Char('s')) {
            if (next >= args.size())
                throw std::invalid_argument("too few arguments for the message text");
            result += args[next++];
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}

} // namespace

QString MessageText(const QString &ACode)
{
    for (const TCatalogueEntry &entry : MessageCatalogue) {
        if (ACode.compare(QLatin1String(entry.code), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(entry.text);
    }
    return {};
}

void SetMessageBoxHook(TMessageBoxHook hook)
{
    messageBoxHook() = std::move(hook);
}

int ShowMessageByCode(QWidget *AForm, const QString &ACode, const QStringList &AArgs,
                      TMsgDlgBtn ADefaultButton)
{
    const QString text = ACode + QStringLiteral(":\n") + formatMessage(MessageText(ACode), AArgs);

    QMessageBox box(AForm);
    box.setText(text);
    const QChar kind = ACode.isEmpty() ? QChar() : ACode.front();
    if (kind == QLatin1Char('Q')) {
        box.setWindowTitle(QStringLiteral("確認"));
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(ADefaultButton == TMsgDlgBtn::mbNo ? QMessageBox::No
                                                                : QMessageBox::Yes);
    } else {
        if (kind == QLatin1Char('E')) {
            box.setWindowTitle(QStringLiteral("エラー"));
            box.setIcon(QMessageBox::Critical);
        } else if (kind == QLatin1Char('I')) {
            box.setWindowTitle(QStringLiteral("情報"));
            box.setIcon(QMessageBox::Information);
        } else {
            box.setWindowTitle(kind == QLatin1Char('W') ? QStringLiteral("警告") : QString());
            box.setIcon(QMessageBox::Warning);
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }

    const int pressed = messageBoxHook() ? messageBoxHook()(box) : box.exec();
    switch (pressed) {
    case QMessageBox::Yes:
    case mrYes:
        return mrYes;
    case QMessageBox::No:
    case mrNo:
        return mrNo;
    default:
        return mrOk;
    }
}
