#include <PellwickApp/Stores/SessionTokenStore.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTest>
#include <QtConcurrent>

using namespace Pellwick;
using namespace Qt::StringLiterals;

using Attributes = QMap<QString, QString>;

/// The keychain store against a real Secret Service; run through run-with-secret-service, which
/// provides a private, unlocked one.
class SessionTokenStoreKeychainTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void loadWithoutAnItemGivesNone();
    void savedTokenLoadsBackUnchanged_data();
    void savedTokenLoadsBackUnchanged();
    void secondSaveReplacesTheOnlyItem();
    void removeDeletesTheItem();
    void removeWithoutAnItemDoesNothing();
    void callsFromOtherThreadsKeepTheirOrder();
    void itemsOfOtherAccountsAreLeftAlone();

private:
    /// Items of the Secret Service whose attributes include `attributes`.
    static int itemCount(const Attributes &attributes);
    static Attributes itemAttributes(const SessionTokenStore &store);

    SessionTokenStore m_store;
};

void SessionTokenStoreKeychainTests::initTestCase()
{
    qDBusRegisterMetaType<Attributes>();
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "run this test through Tests/Support/run-with-secret-service");
}

void SessionTokenStoreKeychainTests::init()
{
    m_store.remove();
    QCOMPARE(itemCount(itemAttributes(m_store)), 0);
}

int SessionTokenStoreKeychainTests::itemCount(const Attributes &attributes)
{
    QDBusInterface service(u"org.freedesktop.secrets"_s,
                           u"/org/freedesktop/secrets"_s,
                           u"org.freedesktop.Secret.Service"_s,
                           QDBusConnection::sessionBus());
    const QDBusMessage reply = service.call(u"SearchItems"_s, QVariant::fromValue(attributes));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        qWarning() << "SearchItems failed:" << reply.errorMessage();
        return -1;
    }
    int count = 0;
    for (const QVariant &paths : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(paths).size());
    return count;
}

Attributes SessionTokenStoreKeychainTests::itemAttributes(const SessionTokenStore &store)
{
    return Attributes{{u"server"_s, store.service()}, {u"user"_s, store.account()}};
}

void SessionTokenStoreKeychainTests::loadWithoutAnItemGivesNone()
{
    QCOMPARE(m_store.load(), std::nullopt);
}

void SessionTokenStoreKeychainTests::savedTokenLoadsBackUnchanged_data()
{
    QTest::addColumn<QString>("token");
    QTest::newRow("ASCII") << u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl"_s;
    QTest::newRow("non-ASCII") << u"tøkén-日本語-🔑"_s;
    QTest::newRow("leading byte order mark") << u"\uFEFFtoken"_s;
    QTest::newRow("spaces and newline") << u" a b\nc "_s;
    QTest::newRow("long") << QString(u'x').repeated(8192);
}

void SessionTokenStoreKeychainTests::savedTokenLoadsBackUnchanged()
{
    QFETCH(QString, token);
    m_store.save(token);
    QCOMPARE(m_store.load(), std::optional(token));
    // A second store on the same item sees it: nothing is cached.
    QCOMPARE(SessionTokenStore().load(), std::optional(token));
    QCOMPARE(itemCount(itemAttributes(m_store)), 1);
}

void SessionTokenStoreKeychainTests::secondSaveReplacesTheOnlyItem()
{
    m_store.save(u"first"_s);
    m_store.save(u"second"_s);
    QCOMPARE(itemCount(itemAttributes(m_store)), 1);
    QCOMPARE(m_store.load(), std::optional(u"second"_s));
}

void SessionTokenStoreKeychainTests::removeDeletesTheItem()
{
    m_store.save(u"token"_s);
    m_store.remove();
    QCOMPARE(m_store.load(), std::nullopt);
    QCOMPARE(itemCount(itemAttributes(m_store)), 0);
}

void SessionTokenStoreKeychainTests::removeWithoutAnItemDoesNothing()
{
    m_store.remove();
    m_store.remove();
    QCOMPARE(m_store.load(), std::nullopt);
    m_store.save(u"after"_s);
    QCOMPARE(m_store.load(), std::optional(u"after"_s));
}

void SessionTokenStoreKeychainTests::callsFromOtherThreadsKeepTheirOrder()
{
    QThreadPool keychainPool;
    keychainPool.setMaxThreadCount(1);
    const SessionTokenStore &store = m_store;
    for (int i = 0; i < 5; ++i)
        (void) QtConcurrent::run(&keychainPool, [&store, i] { store.save(u"token %1"_s.arg(i)); });
    QFuture<std::optional<QString>> loaded
        = QtConcurrent::run(&keychainPool, [&store] { return store.load(); });
    // Waiting through result() would let this thread run the load itself, ahead of the saves.
    QTRY_VERIFY(loaded.isFinished());
    QCOMPARE(loaded.result(), std::optional(u"token 4"_s));
    QCOMPARE(itemCount(itemAttributes(m_store)), 1);
}

void SessionTokenStoreKeychainTests::itemsOfOtherAccountsAreLeftAlone()
{
    const SessionTokenStore other(m_store.service(), u"other-user"_s);
    other.save(u"theirs"_s);
    m_store.save(u"mine"_s);
    m_store.remove();
    QCOMPARE(other.load(), std::optional(u"theirs"_s));
    other.remove();
    QCOMPARE(itemCount(itemAttributes(other)), 0);
}

QTEST_GUILESS_MAIN(SessionTokenStoreKeychainTests)
#include "SessionTokenStoreKeychainTests.moc"
