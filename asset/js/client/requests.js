// Requests to the server's API, as the server expects them.

// Form fields go as multipart/form-data; browsers without FormData send them URL-encoded.
function request(method, url, fields, dataType) {
    var options = {
        type: method,
        url: url,
        headers: {'cache-control': 'no-cache'},
        dataType: dataType || 'text'
    };
    if (fields) {
        if (window.FormData) {
            var form = new FormData();
            $.each(fields, function (name, value) {
                form.append(name, value);
            });
            options.data = form;
            options.processData = false;
            options.contentType = false;
        } else {
            options.data = fields;
        }
    }
    return $.ajax(options);
}
