package com.ruxo.sales.server.nonce;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.Condition;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;

/**
 * First uses that wait together for one statement and one commit: calls on many threads join a
 * queue, and threads of the queue's own take everything waiting (up to {@code maxBatch} calls) and
 * hand it to a {@link Writer} in one batch. No call waits for others to join, nor for a batch
 * ahead while a writer is free: a call that finds fewer than {@code writers} batches being
 * written starts one at once (alone, or with the calls that came with it); once every writer is
 * busy, calls wait together and the first writer free takes them all in one batch. So a quiet
 * server commits each call on its own, as a store without batches would (a writer a connection),
 * and a busy one commits the calls that arrive while its commits are in flight together, in as
 * many batches at once as it has writers.
 *
 * <p>Each caller gets its own answer, as if it had called alone: the writer gets each key once,
 * the keys in ascending unsigned byte order (so that batches of several servers lock the same
 * rows in the same order, and never deadlock), each with the latest expiry asked for it (and that
 * call's retention); of the
 * calls for one key, only the one with that expiry can be true (the others are, as calls after it
 * would be, replays). A batch that fails fails each of its calls; a key that fails alone fails
 * the calls for it.
 *
 * <p>A caller waits at most {@code answerWithinNanos} for its answer, then gets an IOException
 * (its call may still be written afterwards: that fails closed). The threads are daemon threads,
 * started as calls need them; {@link #close} ends them after their current batch and fails every
 * waiting call.
 */
final class GroupCommit implements AutoCloseable {
    /** Writes batches; called on the queue's threads, several at once. */
    interface Writer {
        /**
         * Records each key with its expiry, if the store agrees: sets {@code batch.recorded[i]}
         * for the keys recorded by this batch, or {@code batch.failed[i]} for a key that could not
         * be answered alone.
         *
         * @throws IOException when nothing of the batch is answered
         */
        void write(Batch batch) throws IOException;

        /** A caller gave up waiting for its answer. */
        void unanswered();
    }

    /**
     * The distinct keys of one batch, sorted, each with its expiry and its caller's retention (0
     * when the caller gave none), and what became of each.
     */
    static final class Batch {
        final byte[][] keys;
        final long[] expiresAtMillis;
        final long[] retentionMillis;
        final boolean[] recorded;
        final IOException[] failed;

        Batch(byte[][] keys, long[] expiresAtMillis, long[] retentionMillis) {
            this.keys = keys;
            this.expiresAtMillis = expiresAtMillis;
            this.retentionMillis = retentionMillis;
            this.recorded = new boolean[keys.length];
            this.failed = new IOException[keys.length];
        }

        int size() {
            return keys.length;
        }
    }

    private static final Comparator<Call> BY_KEY_THEN_LATEST =
            Comparator.<Call, byte[]>comparing(c -> c.key, Arrays::compareUnsigned)
                    .thenComparing(Comparator.comparingLong((Call c) -> c.expiresAtMillis).reversed());

    private static final int WAITING = 0;
    private static final int TAKEN = 1;
    private static final int ANSWERED = 2;

    /** One caller's call. */
    private static final class Call {
        final byte[] key;
        final long expiresAtMillis;
        final long retentionMillis;
        final Thread caller = Thread.currentThread();
        volatile int state = WAITING;
        boolean first;
        IOException failure;

        Call(byte[] key, long expiresAtMillis, long retentionMillis) {
            this.key = key;
            this.expiresAtMillis = expiresAtMillis;
            this.retentionMillis = retentionMillis;
        }

        void answer(boolean first, IOException failure) {
            this.first = first;
            this.failure = failure;
            state = ANSWERED; // publishes the fields above
            LockSupport.unpark(caller);
        }
    }

    private final Writer writer;
    private final String name;
    private final int writers;
    private final int maxBatch;
    private final long answerWithinNanos;

    private final ReentrantLock lock = new ReentrantLock();
    private final Condition work = lock.newCondition();
    private final ArrayDeque<Call> waiting = new ArrayDeque<>();
    private final List<Thread> threads = new ArrayList<>();
    private int idleThreads;
    /** Threads writing a batch now. */
    private int writing;
    private boolean closed;

    /**
     * @param name names the threads
     * @param writers the most batches written at once
     * @param maxBatch the most calls in one batch
     * @param answerWithinNanos how long a caller waits for its answer
     */
    GroupCommit(Writer writer, String name, int writers, int maxBatch, long answerWithinNanos) {
        this.writer = writer;
        this.name = name;
        this.writers = writers;
        this.maxBatch = maxBatch;
        this.answerWithinNanos = answerWithinNanos;
    }

    /**
     * The answer for {@code key}: true when this call recorded it.
     *
     * @param retentionMillis the caller's retention, or 0
     * @throws IOException when its batch failed, no answer came in time, or the queue is closed
     */
    boolean firstUse(byte[] key, long expiresAtMillis, long retentionMillis) throws IOException {
        final Call call = new Call(key, expiresAtMillis, retentionMillis);
        final long deadline = System.nanoTime() + answerWithinNanos;
        lock.lock();
        try {
            if (closed) throw new IOException("the nonce store is closed");
            waiting.add(call);
            wakeWriter();
        } finally {
            lock.unlock();
        }
        while (call.state != ANSWERED) {
            final long left = deadline - System.nanoTime();
            if (left <= 0 || Thread.interrupted()) return giveUp(call, left > 0);
            LockSupport.parkNanos(this, left);
        }
        if (call.failure != null) throw rethrown(call.failure);
        return call.first;
    }

    /** The batch's failure, as this caller's own exception (one failure is shared by many callers). */
    private static IOException rethrown(IOException failure) {
        return new IOException(failure.getMessage(), failure.getCause() != null ? failure.getCause() : failure);
    }

    private boolean giveUp(Call call, boolean interrupted) throws IOException {
        boolean withdrawn;
        lock.lock();
        try {
            withdrawn = call.state == WAITING && waiting.remove(call);
        } finally {
            lock.unlock();
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
            throw new InterruptedIOException("interrupted while waiting for the nonce store");
        }
        if (call.state == ANSWERED) {
            if (call.failure != null) throw rethrown(call.failure);
            return call.first;
        }
        writer.unanswered();
        throw new IOException("the nonce store gave no answer within "
                + TimeUnit.NANOSECONDS.toMillis(answerWithinNanos) + " ms"
                + (withdrawn ? " (the call was never sent)" : " (its batch is still running)"));
    }

    /** Fails every waiting call; the threads end after their current batch. */
    @Override
    public void close() {
        final List<Call> dropped;
        lock.lock();
        try {
            closed = true;
            dropped = new ArrayList<>(waiting);
            waiting.clear();
            work.signalAll();
        } finally {
            lock.unlock();
        }
        final IOException failure = new IOException("the nonce store is closed");
        for (Call call : dropped) call.answer(false, failure);
    }

    // ---- The writing threads ----------------------------------------------------------------

    /** Wakes an idle thread, or starts one, unless {@code writers} are writing already; under the lock. */
    private void wakeWriter() {
        if (writing + (threads.size() - writing - idleThreads) >= writers) return;
        if (idleThreads > 0) {
            work.signal();
        } else if (threads.size() < writers) {
            startThread();
        }
    }

    private void startThread() {
        final Thread thread = new Thread(this::writeBatches, name + "-" + (threads.size() + 1));
        thread.setDaemon(true);
        threads.add(thread);
        thread.start();
    }

    private void writeBatches() {
        final List<Call> taken = new ArrayList<>(maxBatch);
        for (;;) {
            lock.lock();
            try {
                while (waiting.isEmpty() && !closed) {
                    ++idleThreads;
                    work.awaitUninterruptibly();
                    --idleThreads;
                }
                if (closed) return;
                for (Call call; taken.size() < maxBatch && (call = waiting.poll()) != null; ) {
                    call.state = TAKEN;
                    taken.add(call);
                }
                ++writing;
                // More than a batch waits: another writer takes the rest beside this one.
                if (!waiting.isEmpty()) wakeWriter();
            } finally {
                lock.unlock();
            }
            try {
                write(taken);
            } finally {
                taken.clear();
                lock.lock();
                try {
                    --writing;
                } finally {
                    lock.unlock();
                }
            }
        }
    }

    /** Writes one batch of calls and answers each of them. */
    private void write(List<Call> taken) {
        final Call[] calls = taken.toArray(new Call[0]);
        Arrays.sort(calls, BY_KEY_THEN_LATEST);
        // The first call for each key carries its latest expiry.
        final int[] leaders = new int[calls.length];
        int distinct = 0;
        for (int i = 0; i < calls.length; ++i) {
            if (i == 0 || !Arrays.equals(calls[i].key, calls[i - 1].key)) leaders[distinct++] = i;
        }
        final byte[][] keys = new byte[distinct][];
        final long[] expiries = new long[distinct];
        final long[] retentions = new long[distinct];
        for (int k = 0; k < distinct; ++k) {
            keys[k] = calls[leaders[k]].key;
            expiries[k] = calls[leaders[k]].expiresAtMillis;
            retentions[k] = calls[leaders[k]].retentionMillis;
        }
        final Batch batch = new Batch(keys, expiries, retentions);
        IOException failure = null;
        try {
            writer.write(batch);
        } catch (IOException | RuntimeException e) {
            failure = e instanceof IOException ? (IOException) e : new IOException("the nonce store failed: " + e, e);
        }
        for (int k = 0, i = 0; k < distinct; ++k) {
            final int end = k + 1 < distinct ? leaders[k + 1] : calls.length;
            final IOException keyFailure = failure != null ? failure : batch.failed[k];
            for (; i < end; ++i) {
                calls[i].answer(keyFailure == null && i == leaders[k] && batch.recorded[k], keyFailure);
            }
        }
    }
}
