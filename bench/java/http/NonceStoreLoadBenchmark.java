import com.ruxo.sales.httptest.Setup;
import com.ruxo.sales.httptest.TestKeys;
import com.ruxo.sales.httptest.TestServer;
import com.ruxo.sales.server.servlet.InMemoryNonceStore;
import com.ruxo.sales.server.servlet.JdbcNonceStore;
import com.ruxo.sales.server.servlet.NonceStore;
import com.ruxo.sales.server.servlet.PostgresServer;
import java.io.IOException;
import javax.sql.DataSource;
import okhttp3.OkHttpClient;

/**
 * Throughput of signed requests through one Jetty server and one SignatureFilter whose nonce
 * store is, round by round, a JdbcNonceStore or an InMemoryNonceStore: 16 client threads of
 * honest requests (OkHttp with SigningInterceptor, libruxo_core.so signing), the application of
 * HttpLoadBenchmark, the two stores side by side in alternating rounds ({@link
 * HttpLoadBenchmark#compare}). The JDBC store records in a PostgreSQL that the program starts on
 * 127.0.0.1 (fsync on, as deployed) through a pool of 16 connections, the driver's own simple
 * pool. Every request must be accepted (200): any other answer fails the run.
 *
 * <p>The CPU ratio it prints is this JVM's alone (clients, server and filter); the database's
 * work is in other processes and not counted.
 *
 * <p>Usage: java -Djava.library.path=DIR -Druxo.test.keyFile=KEY -Druxo.postgres.bin=DIR -cp
 * CLASSPATH NonceStoreLoadBenchmark [ROUNDS [REQUESTS_PER_ROUND]]
 */
public final class NonceStoreLoadBenchmark {
    /** The filter's store, pointed at one of the compared stores before each round. */
    static final class SwitchedStore implements NonceStore {
        private volatile NonceStore current;

        SwitchedStore(NonceStore first) {
            this.current = first;
        }

        void use(NonceStore store) {
            current = store;
        }

        @Override
        public boolean firstUse(String nonce, long expiresAtMillis) throws IOException {
            return current.firstUse(nonce, expiresAtMillis);
        }
    }

    public static void main(String[] args) throws Exception {
        final int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 11;
        final int requests = args.length > 1 ? Integer.parseInt(args[1]) : 10_000;
        // Room for every nonce of the run, warm-up included: they are all within the window.
        final int nonces = 2 * (rounds + 2) * requests + 1_000;
        System.out.println("machine: " + HttpLoadBenchmark.machine());
        try (PostgresServer db = PostgresServer.start(true)) {
            final DataSource pool = db.pooledDataSource(HttpLoadBenchmark.THREADS);
            final NonceStore jdbc = new JdbcNonceStore(pool);
            final NonceStore memory = new InMemoryNonceStore(nonces);
            final SwitchedStore store = new SwitchedStore(memory);
            try (TestServer server = TestServer.start(Setup.filter(TestKeys.verifier(), store)
                    .servlet(new HttpLoadBenchmark.Application()))) {
                final OkHttpClient client = HttpLoadBenchmark.client(true);
                final HttpLoadBenchmark.Side onJdbc =
                        new HttpLoadBenchmark.Side("JDBC", client, server, () -> store.use(jdbc));
                final HttpLoadBenchmark.Side inMemory =
                        new HttpLoadBenchmark.Side("in-memory", client, server, () -> store.use(memory));
                System.out.printf("%d client threads, %d rounds of %d requests per store, one server%n",
                        HttpLoadBenchmark.THREADS, rounds, requests);
                HttpLoadBenchmark.compare("GET, 11 pairs in the query", HttpLoadBenchmark::queryGet,
                        onJdbc, inMemory, rounds, requests);
                HttpLoadBenchmark.compare("POST, 11 pairs in a form body", HttpLoadBenchmark::formPost,
                        onJdbc, inMemory, rounds, requests);
            }
        }
        System.out.println("machine afterwards: " + HttpLoadBenchmark.machine());
    }
}
