package com.example.shop;

import com.ruxo.sales.http.SigningInterceptor;
import okhttp3.OkHttpClient;
import okhttp3.Protocol;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.ResponseBody;

/**
 * A small app as a team would ship it, for the shrinker-rule test: it signs one request through
 * SigningInterceptor and prints the signed query that would go on the wire (a last interceptor
 * answers in place of a server). A signing failure ends it with the exception.
 */
public final class ShopApp {
    private ShopApp() {}

    public static void main(String[] args) throws Exception {
        final String[] signed = new String[1];
        final OkHttpClient client = new OkHttpClient.Builder()
                .addInterceptor(SigningInterceptor.forHosts("shop.example"))
                .addInterceptor(chain -> {
                    signed[0] = chain.request().url().encodedQuery();
                    return new Response.Builder().request(chain.request()).protocol(Protocol.HTTP_1_1)
                            .code(204).message("answered here").body(ResponseBody.create(null, new byte[0]))
                            .build();
                })
                .build();
        client.newCall(new Request.Builder().url("http://shop.example/api/orders?item=green%20tea").build())
                .execute().close();
        System.out.println(signed[0]);
    }
}
