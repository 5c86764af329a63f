package com.ruxo.sales.server.nonce;

import com.ruxo.sales.server.Check;
import com.zaxxer.hikari.HikariConfig;
import com.zaxxer.hikari.HikariDataSource;
import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * A shard whose primary dies: pg_auto_failover's monitor promotes the standby, and the store,
 * on a multi-host data source that targets the primary, follows it without a restart. Honest
 * traffic and copies of accepted requests run on 8 threads while the primary is killed with
 * SIGKILL. With a synchronous standby: no copy is accepted, calls fail (503) only between the kill
 * and the promotion (and the store's next probe and connection after it), and every nonce
 * acknowledged before the kill is on the new primary. With an asynchronous standby whose WAL
 * receiver stops for the last half second before the kill (as a slow link would hold it back),
 * the same run counts the acknowledged nonces that the new primary lacks, and the copies of them
 * that it then accepts.
 *
 * <p>Slow (about a minute: two clusters made by pg_autoctl): label {@code failover}.
 */
public final class FailoverTest {
    private static final long RETENTION_MILLIS = 60_000;
    /** After the promotion: the store's probe (every 250 ms), the pool's new connection, a loaded machine. */
    private static final long RECOVERY_SLACK_MILLIS = 2_000;

    public static void main(String[] args) throws Exception {
        Logger.getLogger("com.zaxxer.hikari").setLevel(Level.SEVERE);
        Logger.getLogger(JdbcNonceStore.class.getName()).setLevel(Level.SEVERE);
        Check check = new Check();
        check.test("a synchronous standby takes over: no copy accepted, no acknowledged nonce lost, 503s only"
                + " until the promotion", () -> {
            Run run = failover(true);
            Check.equal(0L, run.copiesAccepted, "copies accepted");
            Check.equal(0L, run.lost, "nonces acknowledged before the kill missing on the new primary");
            Check.equal(0L, run.lostUpToPromotion, "nonces acknowledged before the promotion missing on the new primary");
            Check.isTrue(run.failuresOutside == 0, run.failuresOutside + " calls failed outside the kill and the promotion");
            Check.isTrue(run.acceptedAfter > 0, "no call passed after the promotion");
        });
        check.test("an asynchronous standby that fell behind takes over: the run counts what was lost", () -> {
            Run run = failover(false);
            Check.isTrue(run.acceptedAfter > 0, "no call passed after the promotion");
            // A lost row shows either as missing on the new primary or, once a copy of its request
            // came in after the failover, as that copy accepted (it wrote the row anew). How much is
            // lost depends on what the stopped WAL receiver still finds in its socket when it resumes,
            // so a run may show none: it then says so rather than fail.
            if (run.lostUpToPromotion + run.copiesAccepted == 0) {
                System.out.println("  asynchronous: this run lost nothing: the standby caught up from its socket");
            }
            System.out.printf("  asynchronous: of the nonces acknowledged before the kill, %d of %d are missing on the new"
                    + " primary; of those acknowledged before the promotion (the dying primary's last commits"
                    + " included), %d of %d; copies of those lost requests sent after the failover: %d of %d accepted"
                    + " again (and %d copies accepted during the run)%n", run.lost, run.acknowledged,
                    run.lostUpToPromotion, run.acknowledgedUpToPromotion, run.lostCopiesAccepted, run.lostUpToPromotion,
                    run.copiesAccepted);
        });
        System.exit(check.finish());
    }

    /** What one failover run saw. */
    private static final class Run {
        long acknowledged;
        long lost;
        /** Nonces acknowledged before the promotion (the kill's own moment included) missing on the new primary. */
        long lostUpToPromotion;
        long acknowledgedUpToPromotion;
        /** Copies of the lost nonces' requests accepted once more after the failover. */
        long lostCopiesAccepted;
        long copiesAccepted;
        long failuresOutside;
        long acceptedAfter;
    }

    private static Run failover(boolean synchronous) throws Exception {
        Run run = new Run();
        try (AutoFailoverCluster shard = AutoFailoverCluster.start(synchronous)) {
            HikariConfig config = new HikariConfig();
            config.setDataSource(shard.dataSource());
            config.setMaximumPoolSize(JdbcNonceStore.DEFAULT_CONNECTIONS);
            config.setConnectionTimeout(1_000);
            config.setValidationTimeout(500);
            config.setInitializationFailTimeout(-1);
            try (HikariDataSource pool = new HikariDataSource(config)) {
                JdbcNonceStore store = new JdbcNonceStore(pool, "failover_nonces", Duration.ofSeconds(1));
                store.prepare();
                int first = shard.primary();
                Check.isTrue(first == 1, "node 1 starts as the primary, not " + first);
                // Acknowledged nonces with the moment of their answer; failed calls' start and end.
                ConcurrentHashMap<String, Long> acknowledged = new ConcurrentHashMap<>();
                ConcurrentHashMap<String, Long> signedAt = new ConcurrentHashMap<>();
                List<long[]> failures = new CopyOnWriteArrayList<>();
                AtomicLong copiesAccepted = new AtomicLong();
                AtomicBoolean stop = new AtomicBoolean();
                List<Thread> callers = new ArrayList<>();
                for (int t = 0; t < 8; ++t) {
                    int thread = t;
                    Thread caller = new Thread(() -> {
                        List<String> mine = new ArrayList<>();
                        for (long n = 0; !stop.get(); ++n) {
                            // Every fourth call is a copy of one of this thread's accepted requests.
                            boolean copy = n % 4 == 3 && !mine.isEmpty();
                            String nonce = copy ? mine.get((int) (n / 4 % mine.size())) : "f-" + thread + "-" + n;
                            long signed = System.currentTimeMillis();
                            long started = System.nanoTime();
                            try {
                                if (store.firstUse(nonce, signed, signed + RETENTION_MILLIS)) {
                                    if (copy || acknowledged.putIfAbsent(nonce, System.nanoTime()) != null) {
                                        copiesAccepted.incrementAndGet();
                                    } else {
                                        signedAt.put(nonce, signed);
                                        mine.add(nonce);
                                    }
                                }
                            } catch (IOException e) {
                                failures.add(new long[] {started, System.nanoTime()});
                                try {
                                    Thread.sleep(5); // a client's back-off after a 503
                                } catch (InterruptedException interrupted) {
                                    return;
                                }
                            }
                        }
                    }, "failover-caller-" + t);
                    caller.start();
                    callers.add(caller);
                }
                Thread.sleep(1_500);
                // An asynchronous standby 0.5 s behind, as over a slow link; a synchronous one
                // would hold every commit instead.
                if (!synchronous) {
                    shard.pauseReplication(2, true);
                    Thread.sleep(500);
                }
                long killed = System.nanoTime();
                shard.kill(1);
                if (!synchronous) shard.pauseReplication(2, false);
                long deadline = killed + 60_000_000_000L;
                while (!shard.isPrimary(2) && System.nanoTime() < deadline) Thread.sleep(20);
                long promoted = System.nanoTime();
                Check.isTrue(shard.isPrimary(2), "node 2 was promoted within 60 s");
                long acceptedAtPromotion = acknowledged.size();
                Thread.sleep(RECOVERY_SLACK_MILLIS + 1_000);
                stop.set(true);
                for (Thread caller : callers) caller.join(10_000);
                run.acceptedAfter = acknowledged.size() - acceptedAtPromotion;

                long firstPassAfterKill = Long.MAX_VALUE;
                for (long at : acknowledged.values()) if (at > killed) firstPassAfterKill = Math.min(firstPassAfterKill, at);
                for (long[] f : failures) {
                    if (f[1] < killed || f[0] > promoted + RECOVERY_SLACK_MILLIS * 1_000_000L) ++run.failuresOutside;
                }
                List<String> beforeKill = new ArrayList<>();
                List<String> beforePromotion = new ArrayList<>();
                for (var e : acknowledged.entrySet()) {
                    if (e.getValue() < killed) beforeKill.add(e.getKey());
                    if (e.getValue() < promoted) beforePromotion.add(e.getKey());
                }
                long ackedBeforeKill = beforeKill.size();
                run.acknowledged = ackedBeforeKill;
                run.lost = missing(shard, beforeKill).size();
                run.acknowledgedUpToPromotion = beforePromotion.size();
                List<String> missing = missing(shard, beforePromotion);
                run.lostUpToPromotion = missing.size();
                // A copy of each lost request, sent now: the new primary has no row for it.
                for (String nonce : missing) {
                    if (store.firstUse(nonce, signedAt.get(nonce), signedAt.get(nonce) + RETENTION_MILLIS)) {
                        ++run.lostCopiesAccepted;
                    }
                }
                run.copiesAccepted = copiesAccepted.get();
                System.out.printf("  %s standby: killed after %d acknowledged nonces; promoted %d ms after the kill;"
                        + " first call passed %d ms after the kill; %d calls failed, the last ending %d ms after the"
                        + " kill; %d passed after the promotion%n",
                        synchronous ? "synchronous" : "asynchronous", ackedBeforeKill, (promoted - killed) / 1_000_000,
                        firstPassAfterKill == Long.MAX_VALUE ? -1 : (firstPassAfterKill - killed) / 1_000_000,
                        failures.size(), failures.stream().mapToLong(f -> f[1]).max().orElse(killed) / 1_000_000 - killed / 1_000_000,
                        run.acceptedAfter);
                store.close();
            }
        }
        return run;
    }

    /** Those of {@code nonces} that have no row on node 2 (the new primary). */
    private static List<String> missing(AutoFailoverCluster shard, List<String> nonces) throws Exception {
        List<String> missing = new ArrayList<>();
        for (int from = 0; from < nonces.size(); from += 1000) {
            StringBuilder list = new StringBuilder();
            for (String nonce : nonces.subList(from, Math.min(nonces.size(), from + 1000))) {
                if (list.length() > 0) list.append(", ");
                list.append('\'').append(nonce).append('\''); // the test's own nonces: letters, digits, '-'
            }
            missing.addAll(shard.column(2, "SELECT n FROM unnest(ARRAY[" + list + "]::text[]) AS n WHERE NOT EXISTS"
                    + " (SELECT 1 FROM failover_nonces WHERE nonce_sha256 = sha256(convert_to(n, 'UTF8')))"));
        }
        return missing;
    }
}
