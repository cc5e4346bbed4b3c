/*
 * Finds, creates and caches the keys that stored passwords are encrypted with. currentKey()
 * follows the store's "current" entry to a key, or turns to the key file when no service answers;
 * keyById() tries the cache, the store and then the file. Store access goes through runJob(),
 * which queues a QtKeychain job on a dedicated thread and blocks the caller until it answers or
 * times out. One mutex covers the cache and key creation, and separate ones guard the thread and
 * the service name.
 */
#include "SecretKeyStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>
#include <qt6keychain/keychain.h>

#include <memory>
#include <sodium.h>

namespace {

const QString CurrentEntry = QStringLiteral("current");

QString keyEntryName(const QByteArray& id)
{
    return QStringLiteral("key-") + QString::fromLatin1(id);
}

// Stricter than a hex decoder: upper-case digits are refused too, so one key cannot be looked up
// under two spellings.
bool isKeyId(const QByteArray& id)
{
    if (id.size() != 16) {
        return false;
    }
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The id is 8 random bytes written as 16 hex digits. It is drawn separately from the key, so
// storing it in plain text tells nothing about the key bytes.
SecretKeyStore::Key makeKey()
{
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    unsigned char id[8];
    randombytes_buf(id, sizeof id);
    QByteArray bytes(SecretKeyStore::KeyBytes, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(bytes.data()));
    return {QByteArray(reinterpret_cast<const char*>(id), sizeof id).toHex(), bytes};
}

// ---- the secret store ------------------------------------------------------------------------
//
// QtKeychain runs its jobs through a process-wide queue that is not thread-safe and that moves on
// only when the thread it was first used from runs its event loop. So every job runs on one thread
// of our own with its own event loop; callers on any thread (the window's, a run's worker, a
// command line that has not started an event loop) hand a job over and wait for its answer.

struct JobState
{
    // Guards finished and reply, which the keychain thread writes and the waiting caller reads.
    QMutex mutex;
    QWaitCondition done;
    bool finished = false;
    SecretKeyStore::SecretServiceReply reply;
};

// Guards the two pointers below, which are set together and cleared together.
QMutex s_threadMutex;
QThread* s_thread = nullptr;
QObject* s_context = nullptr;

void stopKeychainThread()
{
    QMutexLocker lock(&s_threadMutex);
    if (!s_thread) {
        return;
    }
    s_thread->quit();
    if (s_thread->wait(QDeadlineTimer(5000))) {
        // The context goes only after its thread has ended; until then the event loop could still
        // be delivering a queued job to it.
        delete s_context;
        delete s_thread;
    } // else a job is stuck in the secret service: leave the thread to the end of the process
    s_context = nullptr;
    s_thread = nullptr;
}

// Starts the thread on first use. Without an application object it returns null, which runJob()
// reports as a missing backend, so that currentKey() goes on to the key file.
QObject* keychainContext()
{
    QMutexLocker lock(&s_threadMutex);
    if (!s_thread) {
        if (!QCoreApplication::instance()) {
            return nullptr;
        }
        s_thread = new QThread;
        s_thread->setObjectName(QStringLiteral("secret store"));
        s_context = new QObject;
        // A call queued on this object runs in the thread the object belongs to; this move is what
        // takes the jobs off the callers' threads.
        s_context->moveToThread(s_thread);
        s_thread->start();
        // The thread must end before the application object does.
        qAddPostRoutine(stopKeychainThread);
    }
    return s_context;
}

enum class JobKind { Read, Write, Remove };

// A secret service that waits on the user (an unlock prompt) gets this long.
constexpr int JobTimeoutMs = 120000;
// Distinct from the codes isNoService() accepts, so for currentKey() a timeout is a refusal and
// not a reason to start using the key file.
constexpr int TimedOut = -1;

// Blocks for up to two minutes. It must not be called on the keychain thread itself, which would
// then wait for a job that only it can run.
SecretKeyStore::SecretServiceReply runJob(JobKind kind, const QString& name, const QByteArray& data = {})
{
    QObject* context = keychainContext();
    if (!context) {
        return {QKeychain::NoBackendAvailable, {}, QStringLiteral("no application object")};
    }
    const QString service = SecretKeyStore::secretServiceName();
    // Shared ownership matters after a timeout: the caller has returned by then, but the job may
    // still finish and write its answer here.
    auto state = std::make_shared<JobState>();
    QMetaObject::invokeMethod(
        context,
        [state, kind, name, data, service] {
            QKeychain::Job* job = nullptr;
            if (kind == JobKind::Read) {
                job = new QKeychain::ReadPasswordJob(service);
            } else if (kind == JobKind::Write) {
                auto* w = new QKeychain::WritePasswordJob(service);
                w->setBinaryData(data);
                job = w;
            } else {
                job = new QKeychain::DeletePasswordJob(service);
            }
            job->setAutoDelete(true);
            // Keeps QtKeychain from storing the key in plain text when it finds no secure backend;
            // the job fails instead.
            job->setInsecureFallback(false);
            job->setKey(name);
            // Connected before start(), so that a job that finishes at once is not missed.
            QObject::connect(job, &QKeychain::Job::finished, job, [state, kind](QKeychain::Job* j) {
                QMutexLocker lock(&state->mutex);
                state->reply.error = j->error();
                state->reply.message = j->errorString();
                if (kind == JobKind::Read && j->error() == QKeychain::NoError) {
                    // Only a read job has binaryData(), so the cast holds only under the kind
                    // check above.
                    state->reply.data = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
                }
                state->finished = true;
                state->done.wakeAll();
            });
            job->start();
        },
        Qt::QueuedConnection);

    QMutexLocker lock(&state->mutex);
    // One deadline for the whole loop: a spurious wake-up waits for the time that remains, not for
    // another full period.
    const QDeadlineTimer deadline(JobTimeoutMs);
    while (!state->finished) {
        if (!state->done.wait(&state->mutex, deadline)) {
            return {TimedOut, {}, QStringLiteral("the secret service did not answer in time")};
        }
    }
    return state->reply;
}

// "No secret service answers": there is none on this session bus, or none that QtKeychain can use.
bool isNoService(int error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError;
}

// ---- the key file ----------------------------------------------------------------------------
//
// One key per line, "<id> <base64 key>"; the last line holds the key new values are made with.

struct KeyFileEntry
{
    QByteArray id;
    QByteArray bytes;
};

// Malformed lines are skipped and an unreadable file gives an empty list. File order is kept,
// because currentFileKey() takes the last entry as the current key.
QList<KeyFileEntry> readKeyFile(const QString& path)
{
    QList<KeyFileEntry> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return keys;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0) {
            continue;
        }
        const QByteArray id = line.left(blank);
        const auto decoded
            = QByteArray::fromBase64Encoding(line.mid(blank + 1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        // The length check matters to the decryption code, which hands libsodium a bare pointer
        // from which it reads 32 bytes.
        if (isKeyId(id) && decoded && decoded.decoded.size() == SecretKeyStore::KeyBytes) {
            keys.append({id, decoded.decoded});
        }
    }
    return keys;
}

// Replaces the whole file, so `keys` must include the earlier ones to be kept. QSaveFile writes to
// a temporary file and swaps it in at commit(); a failure before that leaves the old file as it
// was.
bool writeKeyFile(const QString& path, const QList<KeyFileEntry>& keys, QString* error)
{
    QByteArray text = "# Keys that protect the passwords Brevanto stores. Keep this file private.\n";
    for (const KeyFileEntry& k : keys) {
        text += k.id + ' ' + k.bytes.toBase64() + '\n';
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile f(path);
    // The key must never be readable by others, not even for a moment: restrict the new file
    // before anything is written to it.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(ownerOnly) || f.write(text) != text.size() || !f.commit()) {
        if (error) {
            *error = QStringLiteral("the key file %1 cannot be written: %2").arg(path, f.errorString());
        }
        // The text holds the keys in base64, so it is wiped on the failure path as well as after
        // success.
        sodium_memzero(text.data(), static_cast<size_t>(text.size()));
        return false;
    }
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    QFile::setPermissions(path, ownerOnly);
    return true;
}

// Only a folder created here is restricted to its owner; an existing one keeps its permissions.
bool makeKeyFolder(const QString& folder, QString* error)
{
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        if (error) {
            *error = QStringLiteral("the folder %1 cannot be created").arg(folder);
        }
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// ---- the store -------------------------------------------------------------------------------

QMutex s_mutex; // one lookup or creation of a key at a time in this process
QHash<QByteArray, QByteArray> s_cache; // keys already looked up, by id
// Separate from s_mutex because runJob() reads the service name while currentKey() or keyById()
// holds s_mutex; locking that non-recursive mutex again would deadlock.
QMutex s_serviceMutex;
QString s_service = QStringLiteral("Brevanto");

// The caller must hold s_mutex.
void remember(const QByteArray& id, const QByteArray& bytes)
{
    s_cache.insert(id, bytes);
}

// An entry of the wrong size yields nothing although `error` reports NoError. currentServiceKey()
// takes that as a refusal and does not replace the key.
std::optional<QByteArray> keyFromSecretService(const QByteArray& id, int* error = nullptr)
{
    const SecretKeyStore::SecretServiceReply r = runJob(JobKind::Read, keyEntryName(id));
    if (error) {
        *error = r.error;
    }
    if (r.error == QKeychain::NoError && r.data.size() == SecretKeyStore::KeyBytes) {
        return r.data;
    }
    return std::nullopt;
}

std::optional<QByteArray> keyFromKeyFile(const QByteArray& id)
{
    const QList<KeyFileEntry> keys = readKeyFile(SecretKeyStore::keyFilePath());
    for (const KeyFileEntry& k : keys) {
        if (k.id == id) {
            return k.bytes;
        }
    }
    return std::nullopt;
}

std::optional<SecretKeyStore::Key> currentFileKey(QString* error)
{
    const QString path = SecretKeyStore::keyFilePath();
    if (!makeKeyFolder(QFileInfo(path).absolutePath(), error)) {
        return std::nullopt;
    }
    // Another copy of the program may be adding a key at the same moment.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000)) {
        if (error) {
            *error = QStringLiteral("the key file %1 is locked").arg(path);
        }
        return std::nullopt;
    }
    // Read only once the lock is held: of two processes starting together, the second then finds
    // the key the first one made instead of overwriting the file with its own.
    QList<KeyFileEntry> keys = readKeyFile(path);
    if (!keys.isEmpty()) {
        return SecretKeyStore::Key {keys.last().id, keys.last().bytes};
    }
    const SecretKeyStore::Key key = makeKey();
    keys.append({key.id, key.bytes});
    if (!writeKeyFile(path, keys, error)) {
        return std::nullopt;
    }
    return key;
}

enum class ServiceOutcome { Found, NoService, Refused };

// Works in two steps: the "current" entry holds only an id, and "key-" plus that id names the
// entry with the bytes. A new key is made when either entry is missing or when "current" holds no
// valid id. The caller must hold s_mutex, as the cache is read here.
ServiceOutcome currentServiceKey(SecretKeyStore::Key* key, QString* error)
{
    const SecretKeyStore::SecretServiceReply current = runJob(JobKind::Read, CurrentEntry);
    if (isNoService(current.error)) {
        return ServiceOutcome::NoService;
    }
    if (current.error == QKeychain::NoError && isKeyId(current.data)) {
        const QByteArray id = current.data;
        // Saves the second request only; "current" is still read on each call, so a change made by
        // another process is noticed.
        if (s_cache.contains(id)) {
            *key = {id, s_cache.value(id)};
            return ServiceOutcome::Found;
        }
        int readError = 0;
        if (auto bytes = keyFromSecretService(id, &readError)) {
            *key = {id, *bytes};
            return ServiceOutcome::Found;
        }
        if (isNoService(readError)) {
            return ServiceOutcome::NoService;
        }
        // Any other error may pass, and making a new key because of it would needlessly move
        // "current" away from a key that still exists.
        if (readError != QKeychain::EntryNotFound) {
            if (error) {
                *error = QStringLiteral("the secret store refused the key: %1").arg(current.message);
            }
            return ServiceOutcome::Refused;
        }
        // The current key's entry is gone: make a new one below.
    } else if (current.error != QKeychain::EntryNotFound && current.error != QKeychain::NoError) {
        if (error) {
            *error = QStringLiteral("the secret store refused access: %1").arg(current.message);
        }
        return ServiceOutcome::Refused;
    }

    const SecretKeyStore::Key made = makeKey();
    SecretKeyStore::SecretServiceReply w = runJob(JobKind::Write, keyEntryName(made.id), made.bytes);
    if (w.error == QKeychain::NoError) {
        // Written after the key itself. If this step fails, an unused key is left over, but
        // "current" never names a key that was not stored.
        w = runJob(JobKind::Write, CurrentEntry, made.id);
    }
    if (w.error == QKeychain::NoError) {
        *key = made;
        return ServiceOutcome::Found;
    }
    if (isNoService(w.error)) {
        return ServiceOutcome::NoService;
    }
    if (error) {
        *error = QStringLiteral("the secret store did not keep a new key: %1").arg(w.message);
    }
    return ServiceOutcome::Refused;
}

} // namespace

namespace SecretKeyStore {

std::optional<Key> currentKey(QString* error)
{
    QMutexLocker lock(&s_mutex);
    std::optional<Key> key;
    if (!secretServiceDisabled()) {
        Key found;
        switch (currentServiceKey(&found, error)) {
        case ServiceOutcome::Found:
            key = found;
            break;
        case ServiceOutcome::Refused:
            // No fallback to the key file here: a service that exists but refuses must not cause
            // new values to be made under a different key.
            return std::nullopt;
        case ServiceOutcome::NoService:
            break;
        }
    }
    // Reached without a key when the store is disabled or no service answers.
    if (!key) {
        key = currentFileKey(error);
    }
    if (key) {
        remember(key->id, key->bytes);
    }
    return key;
}

std::optional<QByteArray> keyById(const QByteArray& id)
{
    if (!isKeyId(id)) {
        return std::nullopt;
    }
    QMutexLocker lock(&s_mutex);
    if (s_cache.contains(id)) {
        return s_cache.value(id);
    }
    std::optional<QByteArray> bytes;
    if (!secretServiceDisabled()) {
        bytes = keyFromSecretService(id);
    }
    // Unlike currentKey(), this tries the file after any failure, a refusal or timeout included,
    // since the value may have been made while no service was running. A miss is not cached, so
    // the next call searches again.
    if (!bytes) {
        bytes = keyFromKeyFile(id);
    }
    if (bytes) {
        remember(id, *bytes);
    }
    return bytes;
}

QString keyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Brevanto/keys");
}

bool secretServiceDisabled()
{
    return qEnvironmentVariable("BRV_SECRET_STORE").compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

// Bypasses the cache and s_mutex, so the answer shows what the store itself holds.
SecretServiceReply readSecretServiceEntry(const QString& name)
{
    return runJob(JobKind::Read, name);
}

// Jobs already handed over keep the old name, and cached keys stay until forgetCachedKeys() is
// called.
void setSecretServiceName(const QString& service)
{
    QMutexLocker lock(&s_serviceMutex);
    s_service = service;
}

QString secretServiceName()
{
    QMutexLocker lock(&s_serviceMutex);
    return s_service;
}

void forgetCachedKeys()
{
    QMutexLocker lock(&s_mutex);
    s_cache.clear();
}

} // namespace SecretKeyStore
